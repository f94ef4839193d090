#pragma once

// The dates the reports read: the store's, which the menu's sale reads too.
#include "store/dates.h"
