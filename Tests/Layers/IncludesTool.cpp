// Compiled by the layer tests with one layer's include root: only the tool
// layer may include the tool's reports.
#include "Tool/Report.h"
