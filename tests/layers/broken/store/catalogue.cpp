// The store reaching the menu: the include rule refuses it.
#include "store/catalogue.h"
#include "menu/menu.h"
