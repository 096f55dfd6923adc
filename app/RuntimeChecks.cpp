#include "RuntimeChecks.h"
