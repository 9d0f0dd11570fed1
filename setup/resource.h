// Resource and control ids of Setup.
#pragma once

#define IDD_ABOUTBOX        100
#define IDS_ABOUTBOX        101
#define IDD_SETUP_DIALOG    102
#define IDR_MAINFRAME       128

// PNG pictures (resource type "PNG").
#define IDB_PNG_DONE        132   // check mark of an installed step
#define IDB_PNG_CLOSE       133   // Close button strip
#define IDB_PNG_RUNNING     137   // arrow of the installing step
#define IDB_PNG_STATUS      141   // warning before Install
#define IDB_PNG_COMPLETE    143   // Complete button strip
#define IDB_PNG_INSTALL     144   // Install button strip
#define IDB_PNG_BACKGROUND  145   // the dialog's face

// Controls of the installer dialog.
#define IDC_STATUS_FRAME    1000  // hidden: rectangle of the status area
#define IDC_ROW_DRIVER      1001  // hidden: rectangles of the step rows
#define IDC_ROW_APPLICATION 1002
#define IDC_ROW_HOTFIX      1003
#define IDC_INSTALL         1008
#define IDC_CLOSE           1010
#define IDC_COMPLETE        1012

// System menu command of the About box.
#define IDM_ABOUTBOX        0x0010

#ifndef IDC_STATIC
#define IDC_STATIC          (-1)
#endif
