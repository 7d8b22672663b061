// Lumenote: internet radio with live transcription and translation.
#include "app/StartUp.h"

int main(int argc, char** argv) { return lumenote::RunProgram(argc, argv); }
