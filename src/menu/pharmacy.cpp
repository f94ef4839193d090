#include "pharmacy.h"

#include <iostream>

Pharmacy::~Pharmacy() {
    std::cout << "Closing application\n";
    std::cout.flush();
}
