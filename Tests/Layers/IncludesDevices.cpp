// Compiled by the layer tests with one layer's include root: only the
// device layer and the layers above it may include a device model.
#include "Devices/RegisterDevice.h"
