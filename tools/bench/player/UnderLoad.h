#pragma once
// The sound of a file played while two busy threads load the machine: our player against
// ffplay, alternating, each captured at the device by SDL's "disk" driver and its dropouts
// counted against the file's own decode.

namespace lumenote::bench {

// usage: lumenote_player_bench --under-load [rounds] [busy nice]   (defaults 30 and 0; a negative
// niceness, as root, makes the load harsher). Needs a QApplication.
int RunUnderLoad(int argc, char** argv);

}  // namespace lumenote::bench
