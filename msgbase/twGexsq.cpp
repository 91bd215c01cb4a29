// twGexsq: under construction.
