// qsg_mirel: the program's entry.
#include "machine/boot.h"

int main(int argc, char** argv) { return qsg_main(argc, argv); }
