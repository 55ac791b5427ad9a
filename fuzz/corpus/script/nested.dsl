# nested loops
msg start
LOOP 2, 100
  loop 3
    send_raw 1B4101, 500
    recv 32, 300
  loop end
  recv_file 34, +out.bin
  sleep 10, waiting
loop end
set on_error=continue
set read_timeout=50
send_file job.opl
