// Program entry: decides the mode from the command line and the machine, and runs it.
#pragma once

int program_main(int argc, char** argv);
