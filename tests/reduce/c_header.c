/* The reducer's context record and internal operations compile as C. */
#include "reduce/reducer_context.h"

int ReducerContextCompilesAsC(void);
int ReducerContextCompilesAsC(void) {
    ReducerContext context = {0};
    context.firstEntry = -1;
    return (int)sizeof context + context.firstEntry + (context.rowOps == 0);
}
