ln -s ../shared/settings.json .vscode/settings.json
mkdir shared
