chmod +x git bin/git
