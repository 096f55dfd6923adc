#include "ProgramVersion.h"
