// zebcommon: under construction.
