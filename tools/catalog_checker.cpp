#include "catalog_checker.h"
