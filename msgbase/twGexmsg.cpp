// twGexmsg: under construction.
