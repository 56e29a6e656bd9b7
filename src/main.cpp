/*
 * Process entry: hands everything to run_app, which never returns.
 */
#include "lib.h"

int main() { wexo::run_app(); }
