/*
 * Runs start-up with the real platform's pieces and exits with its code.
 */
#include "app/startup.h"

int main() { return qv::app::startup(qv::app::platform_startup()); }
