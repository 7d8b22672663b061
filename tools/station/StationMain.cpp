// lumenote_station: runs the local test station until Enter is pressed or the input ends.
//   lumenote_station            prints the two mount URLs, one per line
#include "tools/station/LocalStation.h"

#include <iostream>
#include <string>

int main() {
  try {
    lumenote::TLocalStation station;
    station.Start();
    std::cout << station.Mp3Url() << "\n" << station.AacUrl() << std::endl;
    std::cerr << "speech file: " << station.SpeechFile() << "\npress Enter to stop" << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "lumenote_station: " << e.what() << std::endl;
    return 1;
  }
}
