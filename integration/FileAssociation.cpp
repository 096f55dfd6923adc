#include "FileAssociation.h"
