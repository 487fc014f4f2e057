// The laser picture model and its readers live beside this file.
