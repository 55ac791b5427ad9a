/*
 * Hands the command-line words to RunCli and returns its exit code.
 */
#include <cstdio>

#include "cli/args.h"
#include "cli/commands.h"

int main(int argc, char** argv) {
    return orva::cli::RunCli(orva::cli::CommandLineWords(argc, argv), stdout, stderr);
}
