// twGexvmb: under construction.
