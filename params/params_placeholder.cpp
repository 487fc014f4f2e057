// The conversion parameter set lives beside this file.
