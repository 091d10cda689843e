mkdir shared && ln .gitignore shared/ignore
