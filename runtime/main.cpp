// qsg_mirel: the program's entry.
#include "runtime/boot.h"

int main(int argc, char** argv) { return qsg_main(argc, argv); }
