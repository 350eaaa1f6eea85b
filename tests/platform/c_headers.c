/* The public and engine headers compile as C. */
#include "filter/blur_interface.h"
#include "filter/htone32.h"
#include "reduce/reduce.h"
#include "resample/resample.h"

int DescreenHeadersCompileAsC(void);
int DescreenHeadersCompileAsC(void) {
    ScanRequest request = {0};
    ImageFormat format = {0};
    BlurParams params;
    (void)params;
    return (int)sizeof request + (int)format.width;
}
