// The small application framework shared by the Windows programs.
#pragma once

#include "wl_app.h"
#include "wl_cmdtarget.h"
#include "wl_dialog.h"
#include "wl_gdi.h"
#include "wl_image.h"
#include "wl_shell.h"
#include "wl_string.h"
#include "wl_wnd.h"
