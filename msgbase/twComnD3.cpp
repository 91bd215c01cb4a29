// twComnD3: under construction.
