mkdir shared && ln .vscode/settings.json shared/settings.json
