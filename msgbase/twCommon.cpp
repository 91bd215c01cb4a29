// twCommon: under construction.
