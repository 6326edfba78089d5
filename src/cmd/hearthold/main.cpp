#include "cmd/hearthold/cli.h"

int main(int argc, char** argv) { return hearthold::cmd::runMain(argc, argv); }
