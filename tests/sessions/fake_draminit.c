/* A DRAM-init library for tests that need no board: it notes its arguments
   in the file named by ZORV_FAKE_DRAMINIT_NOTE and answers 0 when the
   configuration path contains "fail", else 1. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

uint8_t kvd_dram_init(void *device, uint8_t interface_number, const char *config_file)
{
    const char *note = getenv("ZORV_FAKE_DRAMINIT_NOTE");
    if (note) {
        FILE *f = fopen(note, "w");
        if (f) {
            fprintf(f, "%d %d %s", device != NULL, interface_number, config_file ? config_file : "(null)");
            fclose(f);
        }
    }
    return config_file && strstr(config_file, "fail") ? 0 : 1;
}
