// keypad-ini FILE: what the keypad module loads from a configuration file
// given as its /config/keypadCode.ini, and why.  The same as
// "keypad-demo ini FILE".
#include "demo.h"

int main(int argc, char** argv) { return keypad_demo::ini_command(argc - 1, argv + 1, "keypad-ini"); }
