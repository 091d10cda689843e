ln -s A.md B.md
