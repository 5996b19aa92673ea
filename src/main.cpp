#include <iostream>

#include "core/app_info.hpp"

int main() {
    std::cout << tarvel::version_line() << "\n";
    return 0;
}
