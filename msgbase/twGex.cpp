// twGex: under construction.
