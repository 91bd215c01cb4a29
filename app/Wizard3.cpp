// Wizard3: under construction.
