nested file
