/*
 * Passes the command line to entry::run and exits with its result.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return entry::run(argc, argv); }
