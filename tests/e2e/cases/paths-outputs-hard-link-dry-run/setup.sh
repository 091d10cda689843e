ln A.md B.md
