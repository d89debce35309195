# The chain debugger on the simulated demo chain, driven as a regression
# test drives it (brenmor_guihost --regtest): select the cable, test the
# chain, apply single JTAG commands, save the session log as an SVF file and
# run that file from the window. brenmor_guihost prints the session log
# afterwards.
set out [file normalize [expr {[info exists ::env(CHAINDBG_DEMO_OUT)] ? $::env(CHAINDBG_DEMO_OUT) : "build/demo/output"}]]
file mkdir $out
set svf [file join $out chaindbg_session.svf]
file delete -force $svf

pgmtq_frame_trigger_jtag_setup -select "USB-Fennick"
pgmtq_frame_trigger_tab_selection -tab 0
pgmtq_frame_trigger_integrity_test_chain

pgmtq_frame_trigger_tab_selection -tab 1
# Run test: 100 clocks in Run-Test/Idle.
pgmtq_frame_trigger_debugging_command_selection -index 0
pgmtq_frame_trigger_debugging_tap_state_selection -index 1
pgmtq_frame_trigger_debugging_set_clock -value 100
pgmtq_frame_trigger_debugging_run
# Goto state Shift-DR, then back to Run-Test/Idle.
pgmtq_frame_trigger_debugging_command_selection -index 3
pgmtq_frame_trigger_debugging_tap_state_selection -index 4
pgmtq_frame_trigger_debugging_run
pgmtq_frame_trigger_debugging_tap_state_selection -index 1
pgmtq_frame_trigger_debugging_run

guihost_save_session_log $svf
puts "== Session log saved as $svf:"
set f [open $svf]
puts -nonewline [read $f]
close $f

# Runs the saved file from the debugging tab; the trigger returns when the
# run has ended ("Success to execute file: ..." in the session log).
pgmtq_frame_trigger_debugging_open_chain_log -path $svf
