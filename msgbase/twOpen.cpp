// twOpen: under construction.
