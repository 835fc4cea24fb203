/*
 * Process entry: hands control to shell_main, which does not return.
 */
#include "shell/shell.h"

int main() { velmio::shell_main(); }
