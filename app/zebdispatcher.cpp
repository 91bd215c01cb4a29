// zebdispatcher: under construction.
