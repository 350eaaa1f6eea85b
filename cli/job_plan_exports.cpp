// Planning through the five exports, in a file of its own: a program that
// never plans this way (the command) links no five exports for it.
#include "cli/job_plan.h"

namespace cli {

PlannedJob PlanJob(uint16_t scannerDpi, uint16_t screen, uint16_t dpi, uint16_t method, uint16_t pixelType,
                   uint32_t outputWidth, uint32_t outputLines) {
    return PlanJobWith(&HTONE_Parameter, scannerDpi, screen, dpi, method, pixelType, outputWidth, outputLines);
}

}  // namespace cli
