#include "src/main/startup.hpp"

// Tavrin's shell takes nothing from its command line or environment.
int main() {
    return tavrin::run_shell();
}
