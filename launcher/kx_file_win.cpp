// Placeholder until the extractor lands.
#include "kit_extract.h"
