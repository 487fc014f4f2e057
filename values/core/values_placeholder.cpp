// The value framework's sources live beside this file.
