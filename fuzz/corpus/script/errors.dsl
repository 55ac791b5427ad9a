msg a

loop END
send_raw 123
send_raw zz
loop end
