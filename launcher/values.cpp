// Placeholder until this subsystem lands.
#include "kit_launcher.h"
