#include "WebAddress.h"
