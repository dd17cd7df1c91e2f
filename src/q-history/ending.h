// However the run ends, what it left half done is undone first: the clean-ups registered here
// run at exit and when a signal whose default ends the process arrives, before it does so.
#pragma once

/// A clean-up: safe to call from a signal handler (async-signal-safe calls only), and harmless
/// when there is nothing left to undo.
using CleanUp = void (*)();

/// Runs `clean_up` at exit and on every signal whose default ends the process, except those that
/// were ignored when the run started (they stay ignored); the signal then ends the run as it
/// would have. A clean-up given twice runs once. At most a handful.
void clean_up_on_every_way_out(CleanUp clean_up);
/// Holds back the signals that would end the run (all of them but those a fault raises), so
/// that a clean-up never sees its state half changed; or lets them through again, when those
/// that came meanwhile are delivered.
void hold_ending_signals(bool hold);
