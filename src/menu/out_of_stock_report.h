#pragma once

// The out-of-stock report of choice 10: the drugs without a lot, in a text
// file of out_of_stock/ named after the local time. Pharmacy::saveStock is
// defined beside it.

#include <ctime>
#include <string>

// "out_of_stock/" + minutes "m" hours "h" day "d" month-from-0 "m" years-since-1900 "y" + ".txt"
std::string outOfStockReportPath(const std::tm& localTime);
