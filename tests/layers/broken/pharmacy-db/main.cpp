// pharmacy-db reaching the menu by a relative path: refused too.
#include "../menu/menu.h"
#include "commands.h"
