# Asks a printer for its status block and its firmware version.
#   tm7xx script check examples/query-printer.dsl
#   tm7xx script run examples/query-printer.dsl --tcp HOST[:PORT]
# Most models answer status with 32 bytes; models 4 and 6 with 70.
set read_timeout=2000
msg Status request (ESC A 1)
send_raw 1B4101
recv 32
msg Firmware version request (ESC V)
send_raw 1B56
recv 34
msg Status twice more, half a second apart
loop 2, 500
send_raw 1B4101
recv 32
loop end
