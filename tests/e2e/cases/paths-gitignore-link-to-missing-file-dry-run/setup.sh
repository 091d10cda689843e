ln -s shared/ignore .gitignore
mkdir shared
