// twGexjam: under construction.
